/*
 * Renders storage list XML and writes chains of list files in which each file names the next, for
 * the viewer's --storage option; every list in a chain uses policy "0".
 */
#include "support/storage_lists.h"

#include "support/tempdir.h"

std::string storageListXml(const std::string& policy, const std::vector<std::string>& urls) {
    std::string xml = "<?xml version=\"1.0\"?>\n<storages policy=\"" + policy + "\">";
    for (const std::string& url : urls) xml += "<storage><url>" + url + "</url></storage>";
    return xml + "</storages>\n";
}

std::string writeListChain(const std::string& dir, const std::string& prefix, int lists, int times,
                           const std::string& last) {
    const auto path = [&](int i) { return dir + "/" + prefix + "-" + std::to_string(i) + ".xml"; };
    for (int i = 0; i < lists; ++i) {
        const std::vector<std::string> urls =
            i + 1 < lists ? std::vector<std::string>(times, path(i + 1)) : std::vector<std::string>{last};
        if (!writeFile(path(i), storageListXml("0", urls))) return "";
    }
    return path(0);
}
