#pragma once

#include <QString>
#include <functional>

// Shows a local file or folder in the system's file manager with the item
// selected. The call returns at once: the file manager is asked
// asynchronously and nothing waits for it. Tests install a handler that
// records the request instead, so nothing is opened.
class FileManager
{
public:
    using Handler = std::function<void(const QString &path)>;

    static void showItem(const QString &path);

    // An empty handler restores the system's file manager.
    static void setHandler(Handler handler);
};
