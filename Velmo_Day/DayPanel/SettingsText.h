// SettingsText: the settings form's notes, secondary labels and orange warnings.
#pragma once

#include <QFont>

class QLabel;
class QString;
class QWidget;

/// The form's small texts, built alike in every section: plain text (never rich text or mnemonics taken from
/// data) that wraps onto as many lines as it needs.
namespace SettingsText {

/// The callout font: the widget's font at 12/13 of its size.
QFont callout(const QWidget& widget);

/// A footer or explanation: callout font, secondary colour, wrapping.
QLabel* note(const QString& text, QWidget* parent);

/// A label in the secondary colour and the widget's normal font.
QLabel* secondary(const QString& text, QWidget* parent);

/// The warning sign and `text` in orange, wrapping; `callout` picks the callout font over the normal one.
/// The text is also the widget's accessible name.
QWidget* warning(const QString& text, bool callout, QWidget* parent);

}  // namespace SettingsText
