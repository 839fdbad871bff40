#pragma once

#include "core/controller.h"

#include <QHash>
#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

// Finds controllers by type. A lazily registered type is built at its first
// lookup (builder, then registration, then onInit); controllers are never
// removed while the process runs. One registry serves the process
// (instance()); tests may build their own.
class ControllerRegistry
{
public:
    static ControllerRegistry &instance();

    // Lazy registration: nothing is built until the first find<T>().
    // A second registration of a type that is already known is ignored.
    template<typename T> void lazyPut(std::function<T *()> builder)
    {
        putBuilder(typeid(T), [builder]() -> Controller * { return builder(); });
    }

    // Immediate registration of a ready instance; the registry takes
    // ownership, runs onInit and returns the instance.
    template<typename T> T *put(T *instance)
    {
        putInstance(typeid(T), instance);
        return instance;
    }

    // The registered instance (built on first lookup for lazy types), or
    // nullptr when the type is unknown.
    template<typename T> T *find() { return static_cast<T *>(lookup(typeid(T))); }

    template<typename T> bool isRegistered() const
    {
        return m_instances.contains(typeid(T)) || m_builders.contains(typeid(T));
    }

    // Deletes every controller, newest first. Only for the end of the process
    // and for tests.
    void clear();

    ~ControllerRegistry();

private:
    void putBuilder(std::type_index type, std::function<Controller *()> builder);
    void putInstance(std::type_index type, Controller *instance);
    Controller *lookup(std::type_index type);

    QHash<std::type_index, Controller *> m_instances;
    QHash<std::type_index, std::function<Controller *()>> m_builders;
    std::vector<std::unique_ptr<Controller>> m_owned; // creation order
};

// Shorthand used across the application: findController<HostsLogic>().
template<typename T> T *findController()
{
    return ControllerRegistry::instance().find<T>();
}
