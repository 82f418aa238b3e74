#include "localdataitems.h"

#include "localscene.h"
#include "omvilib/xputils.h"

const std::string& LocalDataItems::label(size_t index) const {
    static const std::string addNew = addNewLabel;
    return index < imports.size() ? imports[index].label : addNew;
}

osg::Node* LocalDataItems::node(size_t index) const {
    return index < imports.size() ? imports[index].node.get() : nullptr;
}

void LocalDataItems::add(const std::string& label, osg::Node* node) { imports.insert(imports.begin(), {label, node}); }

bool LocalDataItems::remove(size_t index, LocalScene& scene) {
    if (index >= imports.size()) return false;
    scene.removeNode(imports[index].node.get());
    logMessage(LOG_INFO, "Removed %s from the local data", imports[index].label.c_str());
    imports.erase(imports.begin() + index);
    return true;
}

bool LocalDataItems::flyTo(size_t index, LocalScene& scene) const {
    if (index >= imports.size()) return false;
    scene.flyAbove(*imports[index].node, imports[index].label, flightHeight, flightSeconds);
    return true;
}
