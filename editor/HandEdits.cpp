/*
 * Keeps a process-wide list pairing each parameter store with the HandEdits that serves it,
 * guarded by a mutex because instances register and withdraw on the host's threads. HandHold
 * records which parameters a control currently holds and forwards hold, wrote and letGo to
 * whichever HandEdits serves its store at the moment of each call. It looks the HandEdits up again
 * every time rather than keeping a pointer.
 */
#include "HandEdits.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// Instances come and go on the host's threads; the editor asks on the message thread.
std::mutex servedLock;
std::vector<std::pair<const velmora::ParamStore*, HandEdits*>>& served()
{
    static std::vector<std::pair<const velmora::ParamStore*, HandEdits*>> list;
    return list;
}

} // namespace

// Any earlier entry for the same store is removed first, so each store has at most one HandEdits.
void HandEdits::serve(const velmora::ParamStore& store, HandEdits* edits)
{
    const std::lock_guard<std::mutex> lock(servedLock);
    std::erase_if(served(), [&store](const auto& entry) { return entry.first == &store; });
    served().emplace_back(&store, edits);
}

void HandEdits::withdraw(const velmora::ParamStore& store)
{
    const std::lock_guard<std::mutex> lock(servedLock);
    std::erase_if(served(), [&store](const auto& entry) { return entry.first == &store; });
}

HandEdits* HandEdits::serving(const velmora::ParamStore& store)
{
    const std::lock_guard<std::mutex> lock(servedLock);
    for (const auto& [s, edits] : served())
        if (s == &store)
            return edits;
    return nullptr;
}

void HandHold::take(velmora::Param param)
{
    // A second take of the same parameter is ignored, so each HandHold adds at most one hold per
    // parameter and its letGo removes exactly that one.
    if (std::find(held.begin(), held.end(), param) != held.end())
        return;
    held.push_back(param);
    if (HandEdits* edits = HandEdits::serving(store))
        edits->hold(param);
}

void HandHold::take(const std::vector<velmora::Param>& params)
{
    for (velmora::Param p : params)
        take(p);
}

void HandHold::letGo()
{
    if (held.empty())
        return;
    // Asked again: the instance may have gone meanwhile, and then there is nothing left to close.
    HandEdits* edits = HandEdits::serving(store);
    // The list is emptied before calling out, so a later letGo, such as the destructor's, finds
    // nothing and returns at once.
    const auto params = std::exchange(held, {});
    if (edits != nullptr)
        for (velmora::Param p : params)
            edits->letGo(p);
}

void HandHold::wrote()
{
    if (held.empty())
        return;
    if (HandEdits* edits = HandEdits::serving(store))
        for (velmora::Param p : held)
            edits->wrote(p);
}

void HandHold::around(velmora::ParamStore& store, const std::vector<velmora::Param>& params,
                      const std::function<void()>& write)
{
    // When this function returns, the destructor lets go, closing the gesture after wrote has
    // passed the value on.
    HandHold hold(store);
    hold.take(params);
    write();
    hold.wrote();
}
