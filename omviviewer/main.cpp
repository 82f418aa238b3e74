#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <osgDB/Registry>
#include <string>

#include "omvilib/decoding/outsidedecode.h"
#include "omvilib/decoding/readerallowlist.h"
#include "omvilib/formats/readerwritergrd6.h"
#include "omvilib/formats/readerwriterqcol.h"
#include "omvilib/formats/readerwriterquad.h"
#include "omviviewer/rozidar.h"

// The tile-file reader-writers register from the program's own object file: a static library would drop
// objects that nothing references.
osgDB::RegisterReaderWriterProxy<ReaderWriterQuad> g_readerWriter_Quad_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterQcol> g_readerWriter_Qcol_Proxy;
osgDB::RegisterReaderWriterProxy<ReaderWriterGrd6> g_readerWriter_Grd6_Proxy;

int main(int argc, char** argv) {
    // The parser's globals are set up here, before the start-up and loader threads parse documents.
    xmlInitParser();
    // Before the storage is opened: its files and the files they name are read only through the allow-list.
    installReaderAllowList();
#ifndef _WIN32
    // Images, models and shapefiles from outside are decoded by helpers, so that no decoder can take the viewer down.
    const std::string helper = decodeHelperBesideProgram();
    checkDecodeHelper(helper);
    installDecodePool(std::make_unique<DecodePool>(std::vector<std::string>{helper}, DecodePool::defaultHelpers));
#endif
    const int status = rozidarMain(argc, argv);
    // The loader's worker thread may still be reading when the window closes; ending without static
    // destructors keeps the scene library's registry from going away under it.
    std::fflush(nullptr);
    std::_Exit(status);
}
