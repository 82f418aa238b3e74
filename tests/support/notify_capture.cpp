/*
 * Swaps the scene library's notify handler for a recorder that appends every message, and restores
 * the previous handler on destruction.
 */
#include "support/notify_capture.h"

class NotifyCapture::Recorder : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override { text += message; }
    std::string text;
};

NotifyCapture::NotifyCapture() : recorder(new Recorder), previous(osg::getNotifyHandler()) {
    osg::setNotifyHandler(recorder.get());
}

NotifyCapture::~NotifyCapture() { osg::setNotifyHandler(previous.get()); }

const std::string& NotifyCapture::text() const { return recorder->text; }
