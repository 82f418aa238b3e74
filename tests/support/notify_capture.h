#pragma once

#include <osg/Notify>
#include <osg/ref_ptr>
#include <string>

// Collects what the scene library sends to its notification stream while the object lives, instead of printing it.
class NotifyCapture {
public:
    NotifyCapture();
    ~NotifyCapture();
    NotifyCapture(const NotifyCapture&) = delete;
    NotifyCapture& operator=(const NotifyCapture&) = delete;

    // Every message so far, in order, each as the library flushed it (lines keep their newline).
    const std::string& text() const;

private:
    class Recorder;
    osg::ref_ptr<Recorder> recorder;
    osg::ref_ptr<osg::NotifyHandler> previous;
};
