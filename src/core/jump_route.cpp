/*
 * Finds the chain of hosts to pass through before a target by following each record's jumpHost
 * uuid outwards from it, and turns a broken chain into an error text with an empty jump list.
 */
#include "core/jump_route.h"

#include <QStringList>

// A name made up only of spaces counts as missing.
QString JumpRoute::displayName(const SSHAccount &account)
{
    const QString name = account.name.value_or(QString()).trimmed();
    return name.isEmpty() ? account.host : name;
}

JumpRoute JumpRoute::resolve(const SSHAccountPtr &target, const Lookup &lookup)
{
    // A null target gives an empty route without an error, so ok() is true for it.
    JumpRoute route;
    if (!target)
        return route;
    // Both lists grow in step, so the index of a repeated uuid also finds its name: a, b and back
    // to a reads "a -> b -> a".
    QStringList seen{target->uuid};
    QStringList names{displayName(*target)};
    SSHAccountPtr current = target;
    while (!current->jumpHost.isEmpty()) {
        const QString next = current->jumpHost;
        if (next == current->uuid) {
            route.error =
                QStringLiteral("the jump host of %1 is %1 itself").arg(displayName(*current));
            route.jumps.clear();
            return route;
        }
        if (seen.contains(next)) {
            names.append(names.at(seen.indexOf(next)));
            route.error = QStringLiteral("the jump hosts of %1 go round in a circle (%2)")
                              .arg(displayName(*target), names.join(QStringLiteral(" -> ")));
            route.jumps.clear();
            return route;
        }
        const SSHAccountPtr jump = lookup ? lookup(next) : nullptr;
        if (!jump) {
            route.error = QStringLiteral("the jump host of %1 is not a saved host")
                              .arg(displayName(*current));
            route.jumps.clear();
            return route;
        }
        // Tested before the new jump is added, so eight jumps pass and a ninth is refused.
        if (route.jumps.size() == kMaxHops) {
            route.error = QStringLiteral("%1 goes through more than %2 jump hosts")
                              .arg(displayName(*target))
                              .arg(kMaxHops);
            route.jumps.clear();
            return route;
        }
        route.jumps.prepend(jump);
        seen.append(jump->uuid);
        names.append(displayName(*jump));
        current = jump;
    }
    return route;
}
