/*
 * Opens a file through the reader and turns the outcome into a TOpenResult. An exception from
 * SetFileName gives its text, a valid reader gives an empty error, and otherwise the reader's
 * OpenError is used, or the fixed message when that is empty.
 */
#include "reader/Open.h"

#include <exception>

namespace modulart {

TOpenResult OpenExecutable(TPEReader& reader, const std::string& fileName)
{
    TOpenResult result;
    try {
        reader.SetFileName(fileName);
    } catch (const std::exception& e) {
        result.Error = e.what();
        return result;
    }
    if (reader.Valid()) return result;
    result.Error = reader.OpenError().empty() ? std::string(kNotExecutableMessage) : reader.OpenError();
    return result;
}

} // namespace modulart
