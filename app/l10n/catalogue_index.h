// Every message of the catalogue by position, with its parameter kinds and an
// untyped renderer. For tests and tools that walk the whole catalogue; the
// application calls the typed accessors of AppLoc instead.

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "app/l10n/gen/app_loc_messages.h"

namespace tarnwick::app::catalogue_index {

enum class ParamKind { Integer, Text };

// Messages sorted by key.
int messageCount();
QString messageKey(int index);
QList<ParamKind> paramKinds(int index);
std::optional<int> messageIndex(QStringView key);

// The text of a message with `args` (integers already written out) in the
// parameter slots; an empty text when the number of arguments is wrong.
QString render(CatalogueLanguage language, int index, const QStringList& args);

}  // namespace tarnwick::app::catalogue_index
