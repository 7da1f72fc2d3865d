#pragma once
// The quick help: the program's short list of keys and mouse actions.
class QWidget;

void ShowQuickHelp(QWidget* parent);
