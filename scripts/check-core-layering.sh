#!/usr/bin/env bash
# The core library must not depend on Qt Widgets or Qt Gui: tests and tools reach it without a
# display. Fails when any object in the library refers to a symbol of either.
set -euo pipefail
lib=$1
bad=$(nm -C --undefined-only "$lib" | grep -E ' U .*\b(QWidget|QApplication|QGuiApplication|QMessageBox|QDialog|QPixmap|QImage|QPainter)\b' || true)
if [ -n "$bad" ]; then
  echo "velox_core uses GUI symbols:"; echo "$bad"; exit 1
fi
echo "velox_core is free of GUI symbols"
