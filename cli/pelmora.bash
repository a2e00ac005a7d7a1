# bash completion for pelmora: the flags, the option names after the operands, the comment-style
# words after commentstyle or -c, the help topics after --help, and file names elsewhere.
_pelmora() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local flags="-n --nargout -d --delimiter -H --headerlines -c --commentstyle -e --emptyvalue
        -w --whitespace --table --head --tail --csv --summary --json --strict --each --header --request --call
        --module
        -h --help -V --version --"
    local options="endofline delimiter expchars whitespace commentstyle returnonerror bufsize
        emptyvalue headerlines headercolumns"
    local styles="none veskar c c++ shell"
    case $prev in
        -c|--commentstyle|commentstyle*)
            COMPREPLY=($(compgen -W "$styles" -- "$cur"))
            return ;;
        -h|--help)
            COMPREPLY=($(compgen -W "options formats all" -- "$cur"))
            return ;;
        -n|--nargout|-H|--headerlines|-e|--emptyvalue|-d|--delimiter|-w|--whitespace|--head|--tail)
            return ;;
        --module)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
    esac
    # Flags stand anywhere before "--"; the operands are counted around them.
    local i operands=0 ended=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if ((ended)); then
            ((operands++))
            continue
        fi
        case ${COMP_WORDS[i]} in
            -n|--nargout|-d|--delimiter|-H|--headerlines|-c|--commentstyle|-e|--emptyvalue|-w|--whitespace|--head|--tail|--module)
                ((i++)) ;;
            --) ended=1 ;;
            -?*) ;;
            *) ((operands++)) ;;
        esac
    done
    if ((!ended)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$flags" -- "$cur"))
    elif ((operands == 0)); then
        COMPREPLY=($(compgen -f -W "file string" -- "$cur"))
    elif ((operands == 1)); then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}
complete -o filenames -F _pelmora pelmora
