#pragma once

class QKeyEvent;

// Whether the key asks a folder view to read its folder again: the platform's Refresh key,
// or a plain F5 where the platform names another.
bool IsRefreshKey(const QKeyEvent* event);
