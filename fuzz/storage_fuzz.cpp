// Storage lists and the storage factory: each input is a list file, opened as the viewer's --storage option would.
// A list that cannot be parsed, has another root or yields no storage ends the process by design, as does a list
// naming a missing one; such inputs are not handed over.
#include <unistd.h>

#include <cstdlib>
#include <osg/ref_ptr>
#include <string>

#include "fuzzsupport/input_file.h"
#include "omvilib/storage.h"
#include "omvilib/xmlparser.h"

namespace {

constexpr const char* listName = "list.xml";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether opening the list keeps the process running: a storages root, every nested list the list itself, and a
// storage whose first URL gives one.
bool listKeepsRunning(const std::string& path) {
    XmlParser parser;
    if (!parser.parse(path)) return false;
    for (xmlNodePtr url : parser.getElements("url")) {
        const std::string text = XmlParser::getText(url);
        if (endsWith(text, ".xml") && text != listName) return false;
    }
    for (xmlNodePtr storage : parser.getElements("storage")) {
        const xmlNodePtr url = parser.getChild(storage, "url");
        if (!url || storage->parent != xmlDocGetRootElement(storage->doc)) continue;
        const std::string text = XmlParser::getText(url);
        if (!text.empty() && !endsWith(text, ".xml")) return XmlParser::isElement(storage->parent, "storages");
    }
    return false;
}

struct Fixture {
    InputFile file{listName};
    Fixture() {
        // Nested lists are named relative to the list's folder; caches of "http://" storages go below it too.
        if (chdir(file.dirPath().c_str()) != 0) std::abort();
        setenv("TEMP", file.dirPath().c_str(), 1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fixture* const fixture = new Fixture;
    if (!fixture->file.write(data, size) || !listKeepsRunning(listName)) return 0;
    osg::ref_ptr<WorldStorage> storage = WorldStorage::createFromURL("world", listName);
    return 0;
}
