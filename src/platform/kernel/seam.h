// A seam: the place where a module reaches a provider that the program connects once at
// start-up (the program's wiring) and that outlives every call through it. Until one is
// connected, and after a null one, the module reaches its stand-in, which answers as the
// module does alone; a seam made without a stand-in answers null instead. The program's
// start-up check asks every seam whether it is connected and names the ones that are not.
//
// Each module keeps its seams in functions of its own (a function-local static), so a
// seam is made on its first use, from any thread.
#pragma once

#include <atomic>

namespace plat {

template <class Interface>
class Seam {
public:
    Seam(const char* name, Interface& standin) : m_name(name), m_standin(&standin) {}
    explicit Seam(const char* name) : m_name(name) {}
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // The provider (it outlives the module's calls); null goes back to the stand-in.
    void connect(Interface* provider) { m_provider.store(provider); }
    bool connected() const { return m_provider.load() != nullptr; }
    // The name the start-up check reports ("overlay", "media.input", ...).
    const char* name() const { return m_name; }

    // The connected provider, else null.
    Interface* provider() const { return m_provider.load(); }
    // The connected provider, else the stand-in (for a seam made with one).
    Interface& operator*() const
    {
        Interface* p = m_provider.load();
        return p != nullptr ? *p : *m_standin;
    }
    Interface* operator->() const { return &**this; }

private:
    const char* m_name;
    Interface* m_standin = nullptr;
    std::atomic<Interface*> m_provider{nullptr};
};

}  // namespace plat
