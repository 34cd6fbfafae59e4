/*
 * Builds shared image handles over a file mapping, bytes an owner keeps alive, or an owned copy;
 * each factory stores that backing in the object before Parse, so the view points into storage the
 * handle keeps.
 */
#include "core/ImageHandle.h"

namespace modulart {

void TImageData::Parse(TByteView bytes)
{
    FBytes = bytes;
    FImage = TExeImage(bytes);
}

TImageHandle TImageData::Map(const std::string& fileName, std::string& error, bool whole)
{
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<TImageData> data(new TImageData());
    if (!data->FFile.Map(fileName, whole)) {
        error = data->FFile.Error();
        return nullptr;
    }
    error.clear();
    data->Parse(TByteView(data->FFile.Data(), data->FFile.Size()));
    return data;
}

TImageHandle TImageData::FromBytes(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner)
{
    std::shared_ptr<TImageData> data(new TImageData());
    data->FOwner = std::move(owner);
    data->Parse(TByteView(bytes));
    return data;
}

TImageHandle TImageData::FromCopy(std::vector<uint8_t> bytes)
{
    std::shared_ptr<TImageData> data(new TImageData());
    data->FCopy = std::move(bytes);
    // The view is taken over the moved-in member, not the parameter.
    data->Parse(TByteView(data->FCopy));
    return data;
}

} // namespace modulart
