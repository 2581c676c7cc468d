// Runs a cleanup when the scope it stands in is left, however it is left:
// by return, by break, or by an exception passing through.
#pragma once

#include <utility>

// The cleanup runs from a destructor, possibly while an exception unwinds
// the stack, so it must not throw.
template <typename Cleanup>
class TScopeExit {
public:
    explicit TScopeExit(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
    ~TScopeExit() { cleanup_(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    Cleanup cleanup_;
};
