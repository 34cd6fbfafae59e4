/*
 * Locates and loads type libraries. A file that starts with a type-library signature is parsed
 * directly. Any other file is loaded as an executable with only its resource stages, and its
 * TYPELIB resource named 1 is parsed. Every failure path sets hr and returns null.
 * TypeLibViewLines then turns a loaded library into a tree listing, a "----" separator and the
 * generated declaration text.
 */
#include "report/TypeLibSource.h"

#include "core/MappedFile.h"
#include "reader/PEReader.h"
#include "core/Text.h"

#include <filesystem>

namespace modulart::typelib {

namespace {

constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);

bool IsTypeLibImage(TByteView bytes)
{
    // A file shorter than 4 bytes cannot hold a signature and goes on to the executable path.
    if (!bytes.Has(0, 4)) return false;
    const uint32_t magic = bytes.U32(0);
    return magic == 0x5446534D /* MSFT */ || magic == 0x47544C53 /* SLTG */;
}

} // namespace

std::optional<TByteView> FindTypeLibResource(const TImageResources& resources)
{
    // The TYPELIB resource named 1, in its first language.
    const int64_t index = resources.Index.Find(kResTypeTypeLib, "1");
    if (index < 0) return std::nullopt;
    return resources.Bytes(resources.Items[static_cast<size_t>(index)]);
}

std::optional<TByteView> FindTypeLibResource(const TPEReader& reader) { return FindTypeLibResource(reader.ImageResources()); }

std::unique_ptr<TTypeLib> LoadTypeLib(const std::string& path, HRESULT& hr)
{
    TMappedFile file;
    if (!file.Map(path)) {
        hr = TYPE_E_CANTLOADLIBRARY;
        return nullptr;
    }
    const TByteView bytes(file.Data(), file.Size());
    if (IsTypeLibImage(bytes)) return LoadTypeLibFromBytes(bytes, hr);

    // Only the resource list is wanted (PE, NE or LE/LX).
    TPEReader reader;
    // Loading only the resource stages and the NE and LE tables is enough to reach the resource
    // list in all three formats without parsing the rest of the image.
    reader.SetLoadStages(TStageSet(TStage::Resources) | TStage::NeTables | TStage::LeTables);
    try {
        reader.LoadFromMemory({file.Data(), static_cast<size_t>(file.Size())}, path);
    } catch (const std::exception&) {
        hr = TYPE_E_CANTLOADLIBRARY;
        return nullptr;
    }
    // An image the reader judges invalid is treated as having no TYPELIB resource.
    std::optional<TByteView> resource = reader.Valid() ? FindTypeLibResource(reader) : std::nullopt;
    if (!resource) {
        hr = TYPE_E_CANTLOADLIBRARY;
        return nullptr;
    }
    return LoadTypeLibFromBytes(*resource, hr);
}

std::unique_ptr<TTypeLib> LoadObjectTypeLib(const TObjectData& data, HRESULT& hr)
{
    hr = E_NOTIMPL;
    // Any non-space character in GUID changes the status to "not registered", because no registry
    // lookup exists here. That status is what the caller reports when no Server file exists.
    if (data.GUID.find_first_not_of(' ') != std::string::npos) hr = TYPE_E_LIBNOTREGISTERED;
    std::error_code ec;
    // The error_code form of exists does not raise; an error counts as the file not existing.
    if (!data.Server.empty() && std::filesystem::exists(data.Server, ec)) return LoadTypeLib(data.Server, hr);
    return nullptr;
}

bool TypeLibViewLines(const TObjectData& data, std::vector<std::string>& lines, std::string& error)
{
    HRESULT hr = S_OK;
    std::unique_ptr<TTypeLib> lib = LoadObjectTypeLib(data, hr);
    if (!lib) {
        error = TypeLibErrorText(hr);
        return false;
    }
    TypeLibViewLines(data, *lib, lines);
    return true;
}

void TypeLibViewLines(const TObjectData& data, const TTypeLib& lib, std::vector<std::string>& lines)
{
    lines.clear();
    TTreeNode root;
    FillTree(lib, root);
    TreeLines(root, lines);
    lines.push_back("----");
    std::string unitName;
    GenerateTypeLibSource(data, lib, lines, unitName);
}

std::unique_ptr<TTypeLib> LoadResourceTypeLib(const TImageResources& resources, uint32_t index, HRESULT& hr)
{
    // The index is checked against the list and against the TYPELIB type before any bytes are
    // read.
    if (index >= resources.Items.size() || resources.Items[index].Typ != kResTypeTypeLib) {
        hr = TYPE_E_CANTLOADLIBRARY;
        return nullptr;
    }
    return LoadTypeLibFromBytes(resources.Bytes(resources.Items[index]), hr);
}

std::unique_ptr<TTypeLib> LoadResourceTypeLib(const TPEReader& reader, uint32_t index, HRESULT& hr)
{
    return LoadResourceTypeLib(reader.ImageResources(), index, hr);
}

} // namespace modulart::typelib
