#pragma once

#include "ui/setting/setting_card.h"

// The settings card of keyword highlighting: how many rules are on, and the
// button that edits them.
class HighlightCard : public SettingCard
{
    Q_OBJECT
public:
    explicit HighlightCard(QWidget *parent = nullptr);

private:
    void updateSummary();

    QLabel *m_summary = nullptr;
};
