#pragma once

#include <string>
#include <vector>

// Storage list files, as the viewer's --storage option takes them.

// A list's text: a "storages" root with the policy and one "storage" element per URL, in order.
std::string storageListXml(const std::string& policy, const std::vector<std::string>& urls);

// Writes `lists` list files <dir>/<prefix>-0.xml ... <prefix>-<lists - 1>.xml, each naming the next `times` times,
// the last naming `last` once; the path of the first, or "" when a file could not be written.
std::string writeListChain(const std::string& dir, const std::string& prefix, int lists, int times,
                           const std::string& last);
