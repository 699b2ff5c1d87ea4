# bash completion of mxencode: commands, options and codec names, as the
# command itself offers them (mxencode complete INDEX WORD...). Where it
# offers nothing, bash completes file names.
_mxencode()
{
    local IFS=$'\n'
    COMPREPLY=($("${COMP_WORDS[0]}" complete "$((COMP_CWORD - 1))" "${COMP_WORDS[@]:1}" 2>/dev/null))
}
complete -o default -F _mxencode mxencode
