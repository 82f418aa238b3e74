#pragma once

#include <osg/observer_ptr>
#include <string>
#include <vector>

#include "loaders/zdl/zdlloader.h"

// Counts the plug-in contexts alive, to show that the loader destroys every one it made.
struct RecordingContextCounter {
    int made = 0;
    int alive = 0;
};

// An element plug-in that writes every call it receives into a shared list of lines
// ("object#1 start name k=v", "object#1 text ...", "object#1 end name") and, at the end of its
// object, passes a node named after the element and the object's number to addResult; with
// handlerIds it also passes one RecordingLayerEventHandlers per id.
class RecordingZDLPlugin : public ZDLLoaderPlugin {
public:
    RecordingZDLPlugin(const std::string& elementName, std::vector<std::string>& lines,
                       RecordingContextCounter& counter);

    const std::string& element() const override { return elementName; }
    ZDLLoaderPluginContext* createPluginContext() override;

    std::vector<int> handlerIds;
    std::vector<struct LayerEventCall>* handlerCalls = nullptr;
    // Every node made, to check that a failed parse releases them.
    std::vector<osg::observer_ptr<osg::Node>> nodesMade;

private:
    static void onStart(void* userData, const xmlChar* name, const xmlChar** atts);
    static void onEnd(void* userData, const xmlChar* name);
    static void onText(void* userData, const xmlChar* ch, int len);

    std::string elementName;
    std::vector<std::string>& lines;
    RecordingContextCounter& counter;
};
