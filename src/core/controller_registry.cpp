/*
 * Keeps controllers in two tables by type, one of builders and one of instances, with ownership in
 * a separate list. A lookup moves a type from the first table to the second.
 */
#include "core/controller_registry.h"

#include "core/logging.h"

ControllerRegistry &ControllerRegistry::instance()
{
    static ControllerRegistry registry;
    return registry;
}

ControllerRegistry::~ControllerRegistry()
{
    clear();
}

void ControllerRegistry::clear()
{
    // The tables are emptied before the controllers die, so a lookup made from a destructor gets
    // nullptr and not a half-destroyed object.
    m_instances.clear();
    m_builders.clear();
    while (!m_owned.empty())
        m_owned.pop_back();
}

void ControllerRegistry::putBuilder(std::type_index type, std::function<Controller *()> builder)
{
    if (m_instances.contains(type) || m_builders.contains(type))
        return;
    m_builders.insert(type, std::move(builder));
}

void ControllerRegistry::putInstance(std::type_index type, Controller *instance)
{
    Q_ASSERT(instance);
    m_builders.remove(type);
    // Registered before onInit runs, so onInit and whatever it calls can already find this
    // instance.
    m_instances.insert(type, instance);
    m_owned.emplace_back(instance);
    instance->onInit();
}

Controller *ControllerRegistry::lookup(std::type_index type)
{
    if (Controller *found = m_instances.value(type))
        return found;
    auto builder = m_builders.find(type);
    if (builder == m_builders.end())
        return nullptr;
    // Take the builder out first: a constructor that looks up its own type
    // (directly or through another controller) must not build it twice.
    const std::function<Controller *()> build = std::move(builder.value());
    m_builders.erase(builder);
    Controller *created = build();
    putInstance(type, created);
    return created;
}
