// Work started beside the caller: on a thread of its own, or, when no thread
// can be had, when its result is asked for.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace modulart {

template <class TWork> std::future<std::invoke_result_t<TWork>> StartBeside(TWork work)
{
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

} // namespace modulart
