#!/usr/bin/env bash
# The shared library exports its marked classes and nothing else of its own:
# every dynamic symbol of namespace mxencode belongs to an exported class.
# (Instantiations of standard templates over the library's types are the
# standard library's symbols and are not looked at.)
set -u
LIB="$1"
exported='graph|graph_buffer|graph_plugin_waits|media_proxy|evaluated_plugin|connection_failure|runtimecontroller|runtimecontroller_push|runtimecontroller_prop_change|og_[a-z_]+|load_component_info|version'
# Mangled names of the namespace itself: functions and data (_ZN, _ZNK),
# vtables, type information and their names (_ZTV, _ZTI, _TZS), thunks.
ours=$(nm -D --defined-only "$LIB" | awk '{print $3}' |
  grep -E '^_Z(N|NK|TV|TI|TS|Th[n0-9_]*N|Tv[n0-9_]*N|Tc[n0-9_]*N)8mxencode' | c++filt)
leaks=$(printf '%s\n' "$ours" | grep -v '^$' |
  grep -vE "^((typeinfo|typeinfo name|vtable|VTT|construction vtable) for |(non-)?virtual thunk to |covariant return thunk to )?mxencode::($exported)(::| |\(|$)")
if [ -n "$leaks" ]; then
  echo "internal names exported from $LIB:"
  echo "$leaks" | head -20
  echo "0 passed, 1 failed"
  exit 1
fi
echo "exports of $(basename "$LIB"): $(printf '%s\n' "$ours" | grep -c .) symbols of the library, all of exported classes"
echo "1 passed, 0 failed"
