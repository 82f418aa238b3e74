#pragma once

#include <libxml/parser.h>

#include <memory>
#include <osg/Group>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/base/xputils.h"
#include "omvilib/scene/sharedspheres.h"
#include "omvilib/world/layerbuilder.h"
#include "omvilib/world/layerset.h"

class ZDLLoaderContext;

// The bounds on the work one document can cause; each is warned about once per document.
enum class ZDLBound {
    UNEXPECTED_ELEMENT,
    ATTRIBUTES,
    TEXT_LENGTH,
    OUTLINE_POINTS,
    ROOF_POINTS,
    ROOF_CROSSINGS,
    WATER_POINTS
};

// Per-object state of an element plug-in; the loader destroys it when the object element ends.
class ZDLLoaderPluginContext {
public:
    virtual ~ZDLLoaderPluginContext() = default;
};

// Handles one object element below the root of a ZDL document. Of its SAX table the loader uses only the
// startElement, endElement and characters slots; each gets the ZDLLoaderContext as its first argument.
class ZDLLoaderPlugin {
public:
    ZDLLoaderPlugin() : sax() {}
    virtual ~ZDLLoaderPlugin() = default;

    // The element name this plug-in handles.
    virtual const std::string& element() const = 0;
    // Fresh state for one object, made at each start of the plug-in's element.
    virtual ZDLLoaderPluginContext* createPluginContext() = 0;

    xmlSAXHandler sax;
    // The elements an object of this plug-in holds, each directly below the object element. The loader skips
    // any other element inside the object, with everything below it, so that the plug-in never sees nesting it
    // does not expect. Empty: the plug-in takes whatever the object holds.
    std::vector<std::string> childElements;
};

using ZDLLoaderPluginList = std::vector<std::unique_ptr<ZDLLoaderPlugin>>;

// The state of one document parse, handed to every callback. Worker thread.
class ZDLLoaderContext {
public:
    // Water-grid points of one document, all its grids together: more would take memory out of all proportion
    // to a tile's layer.
    static constexpr double maxWaterPoints = 4194304;  // 2048 x 2048
    // Objects of one document that are built, of any kind: a tile's layer holds far fewer, and each costs kilobytes.
    static constexpr size_t maxObjects = 10000;
    static constexpr float fullSphereDetail = 1;

    // fileName names the document in messages.
    ZDLLoaderContext(const ZDLLoaderPluginList& plugins, LayerLoaderContext* ctx, const std::string& fileName)
        : ctx(ctx), fileName(fileName), layerNodes(new osg::Group), plugins(plugins) {}

    ZDLLoaderPlugin* getCurrentPlugin() const { return currentPlugin; }
    ZDLLoaderPluginContext* getPluginContext() const { return pluginContext.get(); }
    World* getWorld() const { return ctx->getWorld(); }
    ResourceBag* getResourceBag() const { return ctx->getResourceBag(); }
    // Spheres that the document's markers share.
    SharedSpheres& getSharedSpheres() { return spheres; }
    WorldStorage* getStorage() const { return ctx->getStorage(); }
    const std::string& getFileName() const { return fileName; }
    // The line the parser has reached, for its messages; 0 outside a parse.
    int parserLine() const;

    // Results of the plug-ins: nodes go under the layer's group, handlers onto the layer.
    void addResult(osg::Node* node) { layerNodes->addChild(node); }
    void addResult(LayerEventHandlers* handlers) { layerEventHandlers.push_back(handlers); }

    // Logs the warning the first time the document hits that bound; later hits stay silent.
    void warnOnce(ZDLBound bound, const char* format, ...) __attribute__((format(OMVI_PRINTF_FORMAT, 3, 4)));
    // Counts points against the document's bound on water-grid points; false (with the warning) past it.
    bool takeWaterPoints(double points);

private:
    friend class ZDLLoader;

    // Whether the current plug-in takes an element that opens at the current depth.
    bool expects(const char* element) const;
    // Counts an object against the document's bound; false (with the one ERROR) past it.
    bool takeObject();

    LayerLoaderContext* ctx;
    std::string fileName;
    const xmlParserCtxt* parser = nullptr;  // while the document is parsed
    size_t objects = 0;
    bool objectsRefused = false;
    SharedSpheres spheres{fullSphereDetail};
    ZDLLoaderPlugin* currentPlugin = nullptr;
    std::unique_ptr<ZDLLoaderPluginContext> pluginContext;
    int depth = 0;
    int skippedDepth = 0;  // depth of the element being skipped with its subtree; 0 when none is
    unsigned warned = 0;   // bit set of the ZDLBounds warned about
    double waterPoints = 0;
    osg::ref_ptr<osg::Group> layerNodes;
    std::vector<osg::ref_ptr<LayerEventHandlers>> layerEventHandlers;
    const ZDLLoaderPluginList& plugins;
};

// Loads ZDL layer documents: a root "objects" whose children are objects, each handed to the plug-in of its name.
class ZDLLoader : public LayerLoader {
public:
    ZDLLoader();

    // False (and the plug-in discarded) when one for the same element is registered already.
    bool registerPlugin(std::unique_ptr<ZDLLoaderPlugin> plugin);
    // Takes the plug-in of that element out of the loader; null when there is none.
    std::unique_ptr<ZDLLoaderPlugin> unregisterPlugin(const std::string& element);

    // Never null: a document that cannot be read or parsed gives an empty layer. Worker thread.
    Layer* loadLayer(const std::string& fileName, LayerLoaderContext* ctx) override;

    static void startElement(void* userData, const xmlChar* name, const xmlChar** atts);
    static void endElement(void* userData, const xmlChar* name);
    static void characters(void* userData, const xmlChar* ch, int len);
    static void warning(void* userData, const char* msg, ...) __attribute__((format(OMVI_PRINTF_FORMAT, 2, 3)));
    static void error(void* userData, const char* msg, ...) __attribute__((format(OMVI_PRINTF_FORMAT, 2, 3)));
    static void fatalError(void* userData, const char* msg, ...) __attribute__((format(OMVI_PRINTF_FORMAT, 2, 3)));

private:
    bool parse(const std::string& fileName, ZDLLoaderContext* context) const;

    xmlSAXHandler sax;
    ZDLLoaderPluginList plugins;
};

// sscanf in the "C" numeric locale whatever the process locale is, for the numbers of ZDL fields. Any thread.
int zdlScan(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
