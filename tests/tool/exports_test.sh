#!/usr/bin/env bash
# The shared library exports its marked classes and nothing else of its own:
# every dynamic symbol of namespace mxencode belongs to an exported class.
set -u
LIB="$1"
exported='graph|graph_buffer|media_proxy|evaluated_plugin|runtimecontroller|runtimecontroller_push|runtimecontroller_prop_change|og_[a-z_]+|load_component_info'
leaks=$(nm -D --defined-only -C "$LIB" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' |
  grep -E '^((typeinfo|typeinfo name|vtable|VTT|construction vtable) for |(non-)?virtual thunk to )?mxencode::' |
  grep -vE "^((typeinfo|typeinfo name|vtable|VTT|construction vtable) for |(non-)?virtual thunk to )?mxencode::($exported)(::| |\(|$)")
if [ -n "$leaks" ]; then
  echo "internal names exported from $LIB:"
  echo "$leaks" | head -20
  echo "0 passed, 1 failed"
  exit 1
fi
echo "exports of $(basename "$LIB"): $(nm -D --defined-only -C "$LIB" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' | grep -cE '^mxencode::') symbols, all of exported classes"
echo "1 passed, 0 failed"
