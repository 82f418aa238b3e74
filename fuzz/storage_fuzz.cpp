// Storage lists and the storage factory: each input is up to four list files, separated by lines "====", written
// as list.xml, l1.xml, l2.xml and l3.xml beside each other; the first is opened as the viewer's --storage option
// would, and the lists may name each other (or themselves) by those names. A list that cannot be parsed, has
// another root or yields no storage ends the process by design, as does a list naming a missing one; such inputs
// are not handed over.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <osg/ref_ptr>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport/input_file.h"
#include "omvilib/base/xmlparser.h"
#include "omvilib/storage/storage.h"

namespace {

constexpr const char* listNames[] = {"list.xml", "l1.xml", "l2.xml", "l3.xml"};
constexpr std::string_view listSeparator = "\n====\n";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The input cut into one piece per list file; the last piece keeps whatever follows.
std::vector<std::string> splitLists(std::string_view input) {
    std::vector<std::string> pieces;
    while (pieces.size() + 1 < std::size(listNames)) {
        const size_t cut = input.find(listSeparator);
        if (cut == std::string_view::npos) break;
        pieces.emplace_back(input.substr(0, cut));
        input.remove_prefix(cut + listSeparator.size());
    }
    pieces.emplace_back(input);
    return pieces;
}

// Whether reading the list, from whichever list names it, keeps the process running: a storages root, nested
// lists only among the written ones, and a storage whose first URL gives one. Then every list read gives a
// storage, and the walk cannot reach the depth bound.
bool listKeepsRunning(const std::string& path, const std::set<std::string>& written) {
    XmlParser parser;
    if (!parser.parse(path)) return false;
    for (xmlNodePtr url : parser.getElements("url")) {
        const std::string text = XmlParser::getText(url);
        if (endsWith(text, ".xml") && written.count(text) == 0) return false;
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
    InputFile file{listNames[0]};
    Fixture() {
        // The lists name each other relative to their folder; caches of "http://" storages go below it too.
        if (chdir(file.dirPath().c_str()) != 0) std::abort();
        setenv("TEMP", file.dirPath().c_str(), 1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fixture* const fixture = new Fixture;
    (void)fixture;
    const std::vector<std::string> pieces = splitLists(std::string_view(reinterpret_cast<const char*>(data), size));
    std::set<std::string> written;
    for (size_t i = 0; i < std::size(listNames); ++i) {
        if (i >= pieces.size()) {
            std::remove(listNames[i]);
            continue;
        }
        if (!writeFile(listNames[i], pieces[i])) return 0;
        written.insert(listNames[i]);
    }
    for (const std::string& name : written)
        if (!listKeepsRunning(name, written)) return 0;
    osg::ref_ptr<WorldStorage> storage = WorldStorage::createFromURL("world", listNames[0]);
    return 0;
}
