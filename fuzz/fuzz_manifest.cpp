// The application manifest: the input is the manifest's bytes (any
// encoding), read as the resource viewer, the command and the JSON member
// read them.
#include "FuzzCommon.h"
#include "report/Json.h"
#include "runtime/Manifest.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Guard([&] {
        const TByteView bytes(data, size);
        (void)LooksLikeManifestFile(bytes);
        const TManifest m = ParseManifest(bytes);
        (void)ManifestTreeLines(ManifestTree(m));
        (void)ManifestJson(m).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    });
    return 0;
}
