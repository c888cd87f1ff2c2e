#pragma once
// Undoes a whole step when the scope is left early: the action runs at the end
// of the scope unless dismiss() said the step is complete.

#include <utility>

template <class Action>
class ScopeGuard {
public:
    explicit ScopeGuard(Action action) : action(std::move(action)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard()
    {
        if (armed)
            action();
    }

    void dismiss() { armed = false; }

private:
    Action action;
    bool armed = true;
};
