#!/bin/sh
# Cross-builds the Windows viewer's libraries from Debian's own source packages with Debian's mingw-w64 (POSIX
# threads) compilers: usage build-windows-deps.sh [--cached] ARCH (x86_64 or i686). Prints the install prefix on
# its last line; with --cached only a complete prefix of the sources already fetched is looked up (no network, no
# build), and the status is 3 when there is none. Only what omviviewer-wx uses is built: OpenSceneGraph's libraries
# and the plug-ins of the reader allow-list (images jpg/png/rgb/bmp/tga/tif/gif, models osg/osgt/osgb/ive/obj/3ds,
# the FreeType fonts, shapefiles), wxWidgets (msw, static, with OpenGL), PROJ with SQLite, libxml2, libpng,
# libjpeg-turbo, libtiff, giflib and FreeType; zlib is Debian's libz-mingw-w64-dev.
#
# Sources come through a private apt configuration whose deb-src entries name the archive and suites of the
# system's own deb entries; the system's sources stay untouched. Everything lives outside the tree, under
# OMVI_WIN_DEPS_DIR (default ~/.cache/omvi-win-deps): the sources, the build trees and, per architecture, a prefix
# named by a hash of the source versions and of the build options below, reused while both are unchanged; each
# library is stamped there when installed, so an interrupted build resumes with the next one.
#   OMVI_WIN_DEPS_OFFLINE=1  use the cached package lists and sources (no network)
#   JOBS=N                   parallel build jobs (default: the number of processors)
set -eu
CACHED=0
if [ "${1:-}" = --cached ]; then
    CACHED=1
    shift
fi
ARCH=${1:?usage: build-windows-deps.sh [--cached] x86_64|i686}
case "$ARCH" in x86_64 | i686) ;; *) echo "unknown architecture $ARCH" >&2 && exit 2 ;; esac
HERE=$(cd "$(dirname "$0")/.." && pwd)
ROOT=${OMVI_WIN_DEPS_DIR:-$HOME/.cache/omvi-win-deps}
JOBS=${JOBS:-$(nproc)}
TRIPLE=$ARCH-w64-mingw32
TOOLCHAIN=$HERE/cmake/toolchains/$TRIPLE.cmake
PACKAGES="openscenegraph wxwidgets3.2 proj sqlite3 libxml2 libpng1.6 libjpeg-turbo freetype tiff giflib"
APT=$ROOT/apt
SRC=$ROOT/src

# --- Sources --------------------------------------------------------------------------------------------------

# "URI suite" of the system's deb entries (one-line and deb822 formats).
system_deb_sources() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++
                                          print $i, $(i + 1) }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && awk '
            function flush() { if (deb) for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
                               deb = 0; nu = 0; ns = 0 }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
            /^URIs:/ { for (i = 2; i <= NF; i++) u[++nu] = $i }
            /^Suites:/ { for (i = 2; i <= NF; i++) s[++ns] = $i }
            /^Enabled:[[:space:]]*no/ { deb = 0 }
            END { flush() }' "$f"
    done
}

# apt_private apt-get|apt-cache ARGS: apt on the private lists.
apt_private() {
    tool=$1
    shift
    "$tool" -q -o Dir::Etc::sourcelist="$APT/sources.list" -o Dir::Etc::sourceparts=/nonexistent \
        -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache" -o Dir::State::status=/dev/null \
        -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" "$@"
}

update_lists() {
    mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial"
    # Only the distribution's own suites (its release, updates and security): other archives may have no sources.
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    system_deb_sources | sort -u | awk -v c="$codename" '$2 == c || index($2, c "-") == 1 {
        print "deb-src", $1, $2, "main" }' >"$APT/sources.list.new"
    if [ ! -s "$APT/sources.list.new" ]; then
        echo "no deb entries in the system's apt sources" >&2
        exit 1
    fi
    mv "$APT/sources.list.new" "$APT/sources.list"
    apt_private apt-get update >"$APT/update.log" 2>&1 || {
        cat "$APT/update.log" >&2
        exit 1
    }
}

# The newest version of source package $1 whose files can be fetched (a mirror may lack an update's files):
# downloads it into $SRC/dl once; with --cached, the newest one fetched before.
fetched_version() {
    mkdir -p "$SRC/dl"
    for v in $(apt_private apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' |
        sort -rV); do
        if [ -f "$SRC/dl/$1_$(echo "$v" | sed 's/^[0-9]*://').dsc" ] || { [ "$CACHED" = 0 ] &&
            (cd "$SRC/dl" && apt_private apt-get source --download-only "$1=$v" >/dev/null 2>&1); }; then
            echo "$v"
            return
        fi
    done
}

# Unpacks version $2 of source package $1 (once) and prints its directory.
unpacked_source() {
    dir=$SRC/$1-$(echo "$2" | tr ':' '_')
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir"
        dpkg-source --no-check -x "$SRC/dl/$1_$(echo "$2" | sed 's/^[0-9]*://').dsc" "$dir" >/dev/null
        touch "$dir/.unpacked"
    fi
    echo "$dir"
}

# --- Build options (part of the prefix's hash) -------------------------------------------------------------------

OPT_JPEG="-DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF"
OPT_PNG="-DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF"
OPT_FREETYPE="-DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON
    -DFT_DISABLE_BROTLI=ON"
OPT_TIFF="-Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Dcxx=OFF
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF"
OPT_LIBXML2="-DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF
    -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF
    -DLIBXML2_WITH_MODULES=OFF"
OPT_GIF="dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray"
OPT_SQLITE="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_RTREE=1"
OPT_PROJ="-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 -DBUILD_APPS=OFF -DBUILD_TESTING=OFF
    -DENABLE_TIFF=OFF -DENABLE_CURL=OFF"
# The static GUI toolkit with only the features the viewer's window uses (its controls, dialogs, image and OpenGL
# canvas, and what wx's own code asks of them): no image files, sockets, XML or advanced controls, so it needs no
# other library of the prefix. OLE and its data objects stay: the text control calls an auto-completion helper that
# wx defines only with OLE.
OPT_WX="--with-msw --with-opengl --disable-shared --disable-all-features --enable-threads --enable-log --enable-loggui
    --enable-logwin --enable-logdialog --enable-msgdlg --enable-streams --enable-file --enable-ffile --enable-textfile
    --enable-textbuf --enable-datetime --enable-regkey --enable-timer --enable-stopwatch --enable-longlong --enable-ole
    --enable-dataobj
    --enable-intl --enable-stdpaths --enable-dynlib --enable-dynamicloader --enable-cmdline --enable-any
    --enable-variant --enable-geometry --enable-image --enable-wxdib --enable-palette --enable-dccache
    --enable-uxtheme --enable-ownerdrawn --enable-listctrl --enable-imaglist --enable-checklst --enable-listbox
    --enable-choice --enable-checkbox --enable-stattext --enable-textctrl --enable-button --enable-scrollbar
    --enable-commondlg --enable-filedlg --enable-treectrl --enable-radiobtn --enable-statbmp --enable-mousewheel
    --enable-validators --enable-accel --enable-menus --enable-menubar --enable-tooltips --enable-display
    --disable-accessibility --without-libpng --without-libjpeg --without-libtiff --without-zlib --without-expat
    --without-regex --without-liblzma --without-libcurl --disable-precomp-headers"
# The scene library as DLLs (its plug-ins are loaded at run time) carrying their C and C++ run-times, optimised
# lightly (it is most of the build's time). Its try-run checks cannot run when cross-compiling: their results are
# given. C++17 makes its "byte" ambiguous.
OPT_OSG="-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 -DDYNAMIC_OPENSCENEGRAPH=ON
    -DDYNAMIC_OPENTHREADS=ON -DBUILD_OSG_APPLICATIONS=OFF -DBUILD_OSG_EXAMPLES=OFF -DOSG_DETERMINE_WIN_VERSION=OFF
    -DCMAKE_SHARED_LINKER_FLAGS=-static -DCMAKE_MODULE_LINKER_FLAGS=-static
    -D_OPENTHREADS_ATOMIC_USE_GCC_BUILTINS=0 -D_OPENTHREADS_ATOMIC_USE_MIPOSPRO_BUILTINS=0
    -D_OPENTHREADS_ATOMIC_USE_SUN=0 -D_OPENTHREADS_ATOMIC_USE_BSD_ATOMIC=0
    -D_OPENTHREADS_ATOMIC_USE_WIN32_INTERLOCKED=1"
OPT_OSG_CXXFLAGS="-std=gnu++14 -Wno-narrowing -D_WIN32_WINNT=0x0601"
# The libraries the viewer links and the plug-ins of the reader allow-list (with what they link), those that the demo
# world reads first.
OPT_OSG_TARGETS="OpenThreads osg osgDB osgUtil osgGA osgText osgViewer osgParticle
    osgdb_jpeg osgdb_png osgdb_rgb osgdb_osg osgdb_deprecated_osg osgdb_deprecated_osgtext
    osgdb_deprecated_osgparticle osgdb_freetype osgdb_bmp osgdb_tga osgdb_tiff osgdb_gif osgdb_obj osgdb_3ds
    osgdb_shp osgdb_serializers_osg osgdb_serializers_osgtext osgdb_serializers_osgparticle osgdb_ive
    osgdb_serializers_osgsim osgdb_serializers_osgterrain osgdb_serializers_osgfx osgdb_serializers_osgvolume
    osgdb_deprecated_osgsim osgdb_deprecated_osgterrain osgdb_deprecated_osgfx osgdb_deprecated_osgvolume"

if [ "$CACHED" = 1 ]; then
    [ -f "$APT/sources.list" ] || exit 3
elif [ "${OMVI_WIN_DEPS_OFFLINE:-0}" != 1 ] || [ ! -f "$APT/sources.list" ]; then
    update_lists
fi
VERSIONS=""
for p in $PACKAGES; do
    v=$(fetched_version "$p")
    if [ -z "$v" ]; then
        [ "$CACHED" = 1 ] && exit 3
        echo "no source package $p in the archive" >&2
        exit 1
    fi
    VERSIONS="$VERSIONS $p=$v"
done
# The build options and steps are this script's lines from its options on, without comments and blank lines.
KEY=$( (echo "$ARCH $VERSIONS" && sed -n '/^# --- Build options/,$ { /^[[:space:]]*#/d; /^[[:space:]]*$/d; p; }' "$0" &&
    cat "$TOOLCHAIN" "$HERE/cmake/toolchains/mingw-common.cmake") |
    sha256sum | cut -c1-16)
PREFIX=$ROOT/$ARCH/$KEY
BUILD=$ROOT/build/$ARCH-$KEY
if [ -f "$PREFIX/.complete" ]; then
    echo "$PREFIX"
    exit 0
fi
[ "$CACHED" = 1 ] && exit 3
echo "building the Windows libraries for $ARCH into $PREFIX:$VERSIONS" >&2
mkdir -p "$PREFIX" "$BUILD"
ver() { echo "$VERSIONS" | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# --- Builds ---------------------------------------------------------------------------------------------------

# The project's toolchain, also searching the prefix; programs (try-runs) are not run.
cat >"$BUILD/toolchain.cmake" <<EOT
include($TOOLCHAIN)
list(PREPEND CMAKE_FIND_ROOT_PATH $PREFIX)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
EOT
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH=
src() { unpacked_source "$1" "$(ver "$1")"; }
CC=$TRIPLE-gcc-posix

# The stages run side by side and their makes share JOBS job slots through GNU make's job server on file descriptor
# 3 (each make has one slot of its own, the pipe holds the others), so that a library alone uses every slot and
# several share them; their configure steps, mostly one process at a time, run beside.
start_job_server() {
    rm -f "$BUILD/jobs"
    mkfifo "$BUILD/jobs"
    exec 3<>"$BUILD/jobs"
    rm -f "$BUILD/jobs"
    i=1
    while [ "$i" -lt "$JOBS" ]; do
        printf + >&3
        i=$((i + 1))
    done
    MAKEFLAGS="-j --jobserver-auth=3,3"
    export MAKEFLAGS
}

# stage NAME COMMAND...: runs the command once per prefix, its output in the build tree's NAME.log;
# another run of this script building the same stage is waited for.
# The functions below share the shell's variables: the stage's own names are kept apart.
stage() {
    stage_name=$1
    shift
    exec 9>"$BUILD/$stage_name.lock"
    flock 9
    if [ -f "$PREFIX/.stamp-$stage_name" ]; then
        exec 9>&-
        return
    fi
    echo "== $stage_name" >&2
    stage_started=$(date +%s)
    "$@" >"$BUILD/$stage_name.log" 2>&1 || {
        tail -n 40 "$BUILD/$stage_name.log" >&2
        echo "building $stage_name failed: see $BUILD/$stage_name.log" >&2
        exit 1
    }
    echo "   $stage_name took $(($(date +%s) - stage_started)) s" >&2
    touch "$PREFIX/.stamp-$stage_name"
    exec 9>&-
}

# cmake_configure NAME SOURCE-DIR [CMAKE-ARGS...]: a release build tree of static libraries for the prefix.
cmake_configure() {
    name=$1 dir=$2
    shift 2
    cmake -S "$dir" -B "$BUILD/$name" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$BUILD/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF "$@"
}

# cmake_library NAME SOURCE-DIR [CMAKE-ARGS...]: configures, builds and installs.
cmake_library() {
    cmake_configure "$@" && cmake --build "$BUILD/$1" && cmake --install "$BUILD/$1"
}

# Only the static library (not its programs), installed by hand.
jpeg() {
    jpeg_src=$(src libjpeg-turbo)
    # shellcheck disable=SC2086
    cmake_configure jpeg "$jpeg_src" $OPT_JPEG && cmake --build "$BUILD/jpeg" --target jpeg-static || return 1
    mkdir -p "$PREFIX/lib" "$PREFIX/include"
    cp "$BUILD/jpeg/libjpeg.a" "$PREFIX/lib/" && cp "$BUILD/jpeg/jconfig.h" "$jpeg_src/jpeglib.h" \
        "$jpeg_src/jerror.h" "$jpeg_src/jmorecfg.h" "$PREFIX/include/"
}

giflib() {
    gif=$(src giflib)
    mkdir -p "$BUILD/giflib" "$PREFIX/include" "$PREFIX/lib"
    for f in $OPT_GIF; do
        $CC -O2 -c "$gif/$f.c" -o "$BUILD/giflib/$f.o" || return 1
    done
    rm -f "$PREFIX/lib/libgif.a"
    $TRIPLE-ar rcs "$PREFIX/lib/libgif.a" "$BUILD/giflib"/*.o && cp "$gif/gif_lib.h" "$PREFIX/include/"
}

# The amalgamation is generated on the host (tclsh), then compiled for Windows.
sqlite() {
    mkdir -p "$BUILD/sqlite3" && cd "$BUILD/sqlite3" || return 1
    "$(src sqlite3)/configure" && make sqlite3.c || return 1
    # shellcheck disable=SC2086
    $CC $OPT_SQLITE -c sqlite3.c -o sqlite3.o && rm -f "$PREFIX/lib/libsqlite3.a" &&
        $TRIPLE-ar rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o && cp sqlite3.h sqlite3ext.h "$PREFIX/include/" &&
        sqlite_pkgconfig
}

# PROJ's pkg-config file requires SQLite's.
sqlite_pkgconfig() {
    mkdir -p "$PREFIX/lib/pkgconfig" &&
        printf '%s\n' "prefix=$PREFIX" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' 'Name: SQLite' \
            'Description: SQL database engine' "Version: $(ver sqlite3 | sed 's/-.*//')" 'Libs: -L${libdir} -lsqlite3' \
            'Cflags: -I${includedir}' >"$PREFIX/lib/pkgconfig/sqlite3.pc"
}

wxwidgets() {
    mkdir -p "$BUILD/wx" && cd "$BUILD/wx" || return 1
    # shellcheck disable=SC2086
    "$(src wxwidgets3.2)/configure" --host="$TRIPLE" --build="$(uname -m)-linux-gnu" --prefix="$PREFIX" $OPT_WX \
        CC="$TRIPLE-gcc-posix" CXX="$TRIPLE-g++-posix" CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" &&
        make && make install
}

# Only the targets the viewer needs are built, so they are installed by hand: headers, import libraries, DLLs.
openscenegraph() {
    osg=$(src openscenegraph)
    # shellcheck disable=SC2086
    # The static libtiff also needs the JPEG library and zlib, which the plug-in's find module leaves out.
    cmake_configure osg "$osg" $OPT_OSG -DCMAKE_CXX_FLAGS="$OPT_OSG_CXXFLAGS" \
        -DTIFF_LIBRARY="$PREFIX/lib/libtiff.a;$PREFIX/lib/libjpeg.a;-lz" || return 1
    # shellcheck disable=SC2086
    cmake --build "$BUILD/osg" --target $OPT_OSG_TARGETS || return 1
    mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include"
    cp -r "$osg/include/." "$BUILD/osg/include/." "$PREFIX/include/" &&
        cp "$BUILD/osg/lib/"*.dll.a "$PREFIX/lib/" && cp -r "$BUILD/osg/bin/." "$PREFIX/bin/"
}

# Each library starts as soon as those it needs are installed; the scene library waits for its image and font
# libraries.
start_job_server
# shellcheck disable=SC2086
{
    stage wxwidgets wxwidgets &
    wx=$!
    stage libxml2 cmake_library libxml2 "$(src libxml2)" $OPT_LIBXML2 &
    xml=$!
    { stage sqlite3 sqlite && stage proj cmake_library proj "$(src proj)" $OPT_PROJ \
        -DSQLITE3_INCLUDE_DIR="$PREFIX/include" -DSQLITE3_LIBRARY="$PREFIX/lib/libsqlite3.a" \
        -DEXE_SQLITE3="$(command -v sqlite3)"; } &
    proj=$!
    { stage jpeg jpeg && stage tiff cmake_library tiff "$(src tiff)" $OPT_TIFF; } &
    tiff=$!
    stage png cmake_library png "$(src libpng1.6)" $OPT_PNG &
    png=$!
    stage freetype cmake_library freetype "$(src freetype)" $OPT_FREETYPE &
    freetype=$!
    stage giflib giflib &
    gif=$!
}
failed=0
for job in $tiff $png $freetype $gif; do
    wait "$job" || failed=1
done
[ "$failed" = 1 ] || (stage openscenegraph openscenegraph) || failed=1
for job in $wx $xml $proj; do
    wait "$job" || failed=1
done
[ "$failed" = 0 ] || exit 1
touch "$PREFIX/.complete"
echo "$PREFIX"
