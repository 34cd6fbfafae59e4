// The stages over the runtime directories of a PE image: the CLI header with
// the metadata root, streams and tables; the debug and exception
// directories; the load configuration; thread-local storage. Each fills a
// result passed in: a fault ends the stage with what it read kept there.
#pragma once

#include "core/ExeImage.h"
#include "runtime/Clr.h"
#include "runtime/Debug.h"
#include "runtime/RuntimeTypes.h"

#include <vector>

namespace modulart {

struct TClrResult {
    TClrHeader Header;                    // the CLI header
    TMetadataRoot MetadataRoot;           // the metadata root, with its file offset
    std::vector<TMetadataStream> Streams; // the stream headers in stored order
    std::vector<TMetadataTable> Tables;   // the tables the "#~" stream marks present, with their row counts
};
void ReadCLR(const TExeImage& image, TClrResult& out);

struct TDebugResult {
    std::vector<TDebugItem> Items; // the debug directory's entries of a known type
};
void ReadDebug(const TExeImage& image, TDebugResult& out);

struct TExceptionsResult {
    std::vector<TExceptionItem> Items; // the function table's entries
};
// PE32 and PE32+ entries have the same 12-byte form; only their display differs.
void ReadExceptions(const TExeImage& image, TExceptionsResult& out);

struct TLoadConfigResult {
    TLoadConfig Config; // in the PE32 or the PE32+ layout as the image is
};
void ReadLoadConfig(const TExeImage& image, TLoadConfigResult& out);

struct TTlsResult {
    TTlsDirectory Directory; // in the PE32 or the PE32+ layout as the image is, with its callbacks
};
void ReadTLS(const TExeImage& image, TTlsResult& out);

} // namespace modulart
