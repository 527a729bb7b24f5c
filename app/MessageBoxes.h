#pragma once
// The plain message box, and the error box that an error escaping an event handler ends in.

#include "form/Form.h"

#include <QString>
#include <functional>
#include <string>

namespace sonrel {

// Modal, one OK button, no icon, the application title as caption; a CR in text starts a new line.
void ShowMessage(const QString& text);
// Modal: message and a full stop, the application title as caption, an error icon, one OK button.
void ShowErrorBox(const std::string& message);
// Runs action; a std::exception escaping it is shown in the error box and the program goes on.
void RunGuarded(const std::function<void()>& action);

} // namespace sonrel
