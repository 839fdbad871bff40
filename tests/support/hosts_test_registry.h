#pragma once

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/dialogs/message_box.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/overlay/overlays.h"

#include <QDialog>
#include <QString>

// The controllers behind the hosts page, on a store file of the test's own:
// every case starts from an empty registry, no pending canned answer and a
// new store.
namespace HostsTestRegistry {

// Registers the store at storePath and the terminal tabs, and the hosts
// controller unless the test wants to create it later (its start-up pings
// run when it is first looked up).
inline HostStorage *reset(const QString &storePath, bool withHostsLogic = true)
{
    auto &registry = ControllerRegistry::instance();
    registry.clear();
    MessageBox::clearNextAnswer();
    registry.lazyPut<HostStorage>([storePath] { return new HostStorage(storePath); });
    registry.lazyPut<ItermLogic>([] { return new ItermLogic; });
    if (withHostsLogic)
        registry.lazyPut<HostsLogic>([] { return new HostsLogic; });
    return registry.find<HostStorage>();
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
