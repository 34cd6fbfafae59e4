// The API-set schema: the input is the namespace (the bytes of the .apiset
// section of apisetschema.dll), read as the dependency resolver reads it, then
// every entry's name and a few fixed names looked up, for the default host
// and for an importer of their own.
#include "FuzzCommon.h"
#include "deps/ApiSet.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Guard([&] {
        const TApiSetSchema schema = TApiSetSchema::Parse(TByteView(data, size));
        for (const TApiSetEntry& e : schema.Entries()) {
            (void)schema.Host(e.Name, "");
            for (size_t i = 0; i < e.Values.size() && i < 4; ++i) (void)schema.Host(e.Name + "-0.dll", e.Values[i].Importer);
        }
        for (const char* name : {"api-ms-win-core-synch-l1-2-0.dll", "ext-ms-win-x-l1-1-0", "-", ".dll", ""})
            (void)schema.Host(name, "app.exe");
    });
    return 0;
}
