#pragma once

// The one question asked before anything is deleted: a question box sized to its text, its
// main text naming the item, with "Delete" and "Cancel". Return and Escape answer "Cancel",
// so a delete never happens by a stray key. Main thread.

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace mornex {

// Made, not shown: the caller runs it (exec) or opens it. The box's "Delete" button is
// named "deleteButton".
QMessageBox* makeDeleteConfirmation(QWidget* parent, const QString& question, const QString& detail);
// Asks modally; true for "Delete".
bool confirmDeletion(QWidget* parent, const QString& question, const QString& detail);
// Asks window-modally and answers later.
void confirmDeletion(QWidget* parent, const QString& question, const QString& detail, std::function<void(bool)> answer);

} // namespace mornex
