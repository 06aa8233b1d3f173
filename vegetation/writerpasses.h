#pragma once
// Passes of statistics writers side by side: a task adds the cells of its own writers in cell order,
// so that no sum changes its order with the thread count, and tasks of different writers share
// nothing but what they read.
#include <atomic>
#include <new>

#include "framework/errors.h"
#include "framework/rowteam.h"

namespace teval::vegetation {

// Runs body() and keeps the code of the first failure in `failure`: no exception may leave a
// parallel region.
template <typename Body>
void RecordFailure(std::atomic<int>& failure, Body&& body) noexcept {
    int code = 0;
    try {
        body();
    } catch (const ModelError& e) {
        code = e.code();
    } catch (const std::bad_alloc&) {
        code = errcode::Memory;
    } catch (...) {
        code = errcode::NonCodeException;
    }
    if (code != 0) {
        int none = 0;
        failure.compare_exchange_strong(none, code);
    }
}

// task(k) for k = 0 .. count - 1 by `team` threads, a task at a time; the first failure's code is
// thrown once every task has ended.
template <typename Task>
void RunSideBySide(int count, int team, Task&& task) {
    std::atomic<int> failure{0};
    teval::ForEachRow(0, count - 1, team, [&](int k) { RecordFailure(failure, [&] { task(k); }); });
    if (const int code = failure.load()) throw ModelError(code);
}

}  // namespace teval::vegetation
