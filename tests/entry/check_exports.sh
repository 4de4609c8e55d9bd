#!/usr/bin/env bash
# The module's dynamic symbol table must export exactly its two entry points.
set -euo pipefail
module=$1
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="FilterMain PluginDataEntryFunction "
if [ "$exported" != "$expected" ]; then
  echo "exported: $exported"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $exported"
