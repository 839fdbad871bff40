#pragma once

#include <QJsonArray>

class HostStorage;
class HostsLogic;
class ItermState;

// The tabs of a run, kept in the store (key "workspace") so that the next run
// opens them again: each tab's kind, its host (a saved host by uuid, another
// by address, port and user name) and the folder it worked in. Nothing
// secret is kept: a host that is not saved asks for its password again.
class Workspace
{
public:
    static constexpr const char *kKey = "workspace";
    // The setting; on unless set to false.
    static constexpr const char *kRestoreKey = "restoreWorkspace";

    // The open tabs in the order the tab bar shows them.
    static QJsonArray capture(const ItermState *tabs, const HostStorage *storage);
    // Stores what capture() gives when it changed (the key goes when the
    // setting is off). Called now and then while the program runs, so a run
    // that ends without closing its window (a signal, a crash) leaves its
    // tabs too, and as it closes.
    static void save(HostStorage *storage, const ItermState *tabs);
    // Opens the stored tabs again, in their order, the one that was current
    // current again; the number opened. Nothing when the setting is off.
    static int restore(HostStorage *storage, HostsLogic *hosts, ItermState *tabs);
    static bool enabled(const HostStorage *storage);
};
