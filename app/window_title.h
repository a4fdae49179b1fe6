// An empty window title that stays empty. On X, Qt writes the application
// name in place of an empty title; a caller who asked for no title gets
// none.
#pragma once

class QWidget;

// Once the window has its native window (from its show event on): when its
// title is empty, its X title properties are emptied too. Elsewhere nothing.
void KeepEmptyTitle(QWidget& window);
