#pragma once

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "platform/key_value_store.h"
#include "ui/dialogs/message_box.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/overlay/overlays.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

// The controllers behind the hosts page, on a store file of the test's own:
// every case starts from an empty registry, no pending canned answer and a
// new store.
namespace HostsTestRegistry {

// Registers the store at storePath and the terminal tabs, and the hosts
// controller unless the test wants to create it later (its start-up pings
// run when it is first looked up).
inline HostStorage *reset(std::function<HostStorage *()> makeStorage, bool withHostsLogic)
{
    auto &registry = ControllerRegistry::instance();
    registry.clear();
    MessageBox::clearNextAnswer();
    registry.lazyPut<HostStorage>(std::move(makeStorage));
    registry.lazyPut<ItermLogic>([] { return new ItermLogic; });
    if (withHostsLogic)
        registry.lazyPut<HostsLogic>([] { return new HostsLogic; });
    return registry.find<HostStorage>();
}

inline HostStorage *reset(const QString &storePath, bool withHostsLogic = true)
{
    return reset([storePath] { return new HostStorage(storePath); }, withHostsLogic);
}

// As above on a store the test holds: closing it later makes every further
// write fail, as a full disk or a vanished file would.
inline HostStorage *reset(std::shared_ptr<KeyValueStore> box, bool withHostsLogic = true)
{
    return reset([box] { return new HostStorage(box); }, withHostsLogic);
}

// Closes what a case may have left open: every overlay and the question.
inline void closeOverlaysAndQuestion()
{
    for (OverlayEntry *entry : overlayEntries())
        removeOverlay(entry);
    if (QDialog *dialog = MessageBox::openDialog())
        dialog->reject();
}

} // namespace HostsTestRegistry
