#include "widgets/refreshkey.h"

#include <QKeyEvent>

bool IsRefreshKey(const QKeyEvent* event)
{
    return event->matches(QKeySequence::Refresh)
           || (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier);
}
