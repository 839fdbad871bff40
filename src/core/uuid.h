#pragma once

#include <QString>

// Record identities: random (version 4) UUIDs in their usual text form,
// 36 lower-case characters with hyphens.
class Uuid
{
public:
    static QString create();
    // True for any UUID text in the canonical 8-4-4-4-12 lower-case form.
    static bool isCanonical(const QString &text);
};
