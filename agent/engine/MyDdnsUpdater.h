/*
 * Because copying is deleted, the single engine that each object owns cannot be freed by two
 * objects. The public next and previous pointers let a DomainList link these objects directly.
 */
#pragma once
// One configured subdomain: its name, whether it runs, the four texts the
// administration protocol lists, and the update engine it owns and observes.

#include "engine/DdnsUpdaterObserver.h"
#include "strings/IntrusiveList.h"
#include "strings/RefString.h"

class DdnsUpdater;

class MyDdnsUpdater final : public DdnsUpdaterObserver {
public:
    explicit MyDdnsUpdater(const RefString& name);
    ~MyDdnsUpdater();
    MyDdnsUpdater(const MyDdnsUpdater&) = delete;
    MyDdnsUpdater& operator=(const MyDdnsUpdater&) = delete;

    void onIPv4Updated(uint32_t address) override;
    void onIPv6Updated(const uint8_t* address) override;
    void onError(const RefString& text) override;
    void onLog(const RefString& text) override;

    bool setActive(bool on);
    bool isActive() const { return active; }
    void getStatus(RefString& ipv4, RefString& ipv6, RefString& error, RefString& status) const;
    void resetIPv4Text();
    void resetIPv6Text();

    const RefString& getName() const { return name; }
    DdnsUpdater* getEngine() const { return engine; }

    MyDdnsUpdater* next = nullptr;
    MyDdnsUpdater* previous = nullptr;

private:
    // Changed only by setActive, and only after a stop or a successful start.
    bool active = false;
    RefString ipv4Text;
    RefString ipv6Text;
    RefString errorText;
    RefString statusText;
    // Created with this object as the engine's observer, and deleted in the destructor.
    DdnsUpdater* engine;
    RefString name;
};

using DomainList = IntrusiveList<MyDdnsUpdater>;
