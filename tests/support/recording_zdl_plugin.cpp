/*
 * A parser plug-in that logs SAX events. The constructor points the sax callbacks at three static
 * functions; each gets the loader context as userData, and callOf finds the current plug-in and
 * its RecordingPluginContext, whose number is the running count of contexts the shared counter has
 * seen made. Lines go into the shared list as "element#number event ...". When the plug-in's own
 * element ends, a named node and one handler per id are added to the loader's results.
 */
#include "support/recording_zdl_plugin.h"

#include "support/recording_layers.h"

namespace {

// Each context takes the next number from the shared counter and holds alive up while it exists,
// so a context never destroyed shows as alive above 0.
class RecordingPluginContext : public ZDLLoaderPluginContext {
public:
    RecordingPluginContext(RecordingContextCounter& counter) : counter(counter), number(++counter.made) {
        ++counter.alive;
    }
    ~RecordingPluginContext() override { --counter.alive; }

    RecordingContextCounter& counter;
    int number;
};

struct Call {
    RecordingZDLPlugin* plugin;
    RecordingPluginContext* state;
    std::string prefix;
};

}  // namespace

RecordingZDLPlugin::RecordingZDLPlugin(const std::string& elementName, std::vector<std::string>& lines,
                                       RecordingContextCounter& counter)
    : elementName(elementName), lines(lines), counter(counter) {
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onText;
}

ZDLLoaderPluginContext* RecordingZDLPlugin::createPluginContext() { return new RecordingPluginContext(counter); }

// Needs a current plug-in and a plug-in context on the loader context; for example, an "object"
// plug-in whose third context is current gets the prefix "object#3".
static Call callOf(void* userData) {
    auto* context = static_cast<ZDLLoaderContext*>(userData);
    auto* plugin = static_cast<RecordingZDLPlugin*>(context->getCurrentPlugin());
    auto* state = static_cast<RecordingPluginContext*>(context->getPluginContext());
    return {plugin, state, plugin->element() + "#" + std::to_string(state->number)};
}

void RecordingZDLPlugin::onStart(void* userData, const xmlChar* name, const xmlChar** atts) {
    Call call = callOf(userData);
    std::string line = call.prefix + " start " + reinterpret_cast<const char*>(name);
    // libxml2 passes attributes as a null-terminated array of name/value pairs, or a null array
    // when there are none, hence the null check and the step of two.
    for (const xmlChar** a = atts; a && a[0]; a += 2) {
        line += std::string(" ") + reinterpret_cast<const char*>(a[0]) + "=" + reinterpret_cast<const char*>(a[1]);
    }
    call.plugin->lines.push_back(line);
}

void RecordingZDLPlugin::onEnd(void* userData, const xmlChar* name) {
    Call call = callOf(userData);
    const std::string element = reinterpret_cast<const char*>(name);
    call.plugin->lines.push_back(call.prefix + " end " + element);
    // Nested elements of other names are only logged; a result is made only when the plug-in's own
    // element closes.
    if (element != call.plugin->elementName) return;
    auto* context = static_cast<ZDLLoaderContext*>(userData);
    osg::ref_ptr<osg::Node> node = new osg::Node;
    node->setName(call.prefix);
    // The observer does not keep the node alive, so a test can see later whether the loader
    // released it.
    call.plugin->nodesMade.push_back(node.get());
    context->addResult(node.get());
    // handlerCalls must be set whenever handlerIds is not empty, since it is dereferenced for each
    // id.
    for (int id : call.plugin->handlerIds) {
        context->addResult(new RecordingLayerEventHandlers(id, *call.plugin->handlerCalls));
    }
}

void RecordingZDLPlugin::onText(void* userData, const xmlChar* ch, int len) {
    Call call = callOf(userData);
    // The text is not null-terminated, so len bounds the copy; a run of text may come in several
    // calls, each logged on its own line.
    call.plugin->lines.push_back(call.prefix + " text " + std::string(reinterpret_cast<const char*>(ch), len));
}
