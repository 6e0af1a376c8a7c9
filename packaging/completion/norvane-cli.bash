# bash completion for norvane-cli: its commands, sub-commands and options, the values of the
# options that take a few, and files elsewhere. One line of the table per command, with the
# options its --help names (tests/install checks that they agree).

_norvane_cli()
{
    local cur prev words cword
    _init_completion || return

    local -A options=(
        ["lzw pack"]="--capacity"
        ["lzw unpack"]=""
        ["feed pack"]=""
        ["feed show"]="--plain"
        ["feed fetch"]=""
        ["serve"]="--bind --port --max-connections --max-per-client --read-timeout --idle-timeout --threads --pool --feed-info --public-url --feed-size --parallel --timeout --recheck --drop-after --tunnel --key"
        ["lookup"]="--db"
        ["region"]="--db"
        ["locdb build"]="--iso"
        ["locdb dump"]=""
        ["read"]="--kind --no-test --json --verify --judge --judge-key --parallel --rounds --tunnel --timeout --lang --allow-private"
        ["check"]="--kind --verify --judge --judge-key --tunnel --target --expect --expect-status --no-judge --parallel --timeout --first --json --jsonl --working --lang"
        ["endpoint"]="--listen --from --strategy --kind --anonymity --min --auth --allow-private --json --judge --judge-key --parallel --timeout --max-clients --idle-timeout --handshake-timeout --reverify --lang"
        ["ping"]="--db"
        ["pool add"]="--pool --period"
        ["pool sources"]="--pool --json"
        ["pool run"]="--pool --judge --judge-key --tunnel --connect-only --parallel --timeout --recheck --drop-after"
        ["pool once"]="--pool --all --judge --judge-key --tunnel --connect-only --parallel --timeout --recheck --drop-after"
        ["pool list"]="--pool --all --json --csv --proxychains --plain --kind --anonymity --country --max-ms --min-uptime --limit"
        ["pool stats"]="--pool --json"
        ["key new"]=""
    )
    # Options followed by a value, and the values of those that take one of a few.
    local valued=" --capacity --bind --port --max-connections --max-per-client --read-timeout --idle-timeout --threads --db --kind --judge --parallel --rounds --timeout --listen --from --strategy --anonymity --min --auth --max-clients --handshake-timeout --reverify --target --expect --expect-status --first --pool --feed-info --public-url --feed-size --recheck --drop-after --period --country --max-ms --min-uptime --limit --judge-key --key --lang "
    # Keyed "command option" where commands differ, else by the option.
    local -A values=(
        ["--kind"]="socks5 http"
        ["check --kind"]="socks4 socks4a socks5 http auto"
        ["endpoint --kind"]="socks5 http any"
        ["pool list --kind"]="socks4 socks4a socks5 http"
        ["--strategy"]="fastest round-robin random"
        ["--anonymity"]="elite anonymous"
        ["--lang"]="en zh"
    )

    local key
    local -a names=()
    for key in "${!options[@]}"; do
        names+=("${key%% *}")
    done

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$(printf '%s\n' "${names[@]}" | sort -u) --help" -- "$cur"))
        return
    fi
    local command=${words[1]}
    if [[ -z ${options[$command]+set} ]]; then
        # A command with sub-commands.
        local -a subs=()
        for key in "${!options[@]}"; do
            [[ $key == "$command "* ]] && subs+=("${key#* }")
        done
        ((${#subs[@]})) || return
        if ((cword == 2)); then
            COMPREPLY=($(compgen -W "${subs[*]} --help" -- "$cur"))
            return
        fi
        command="$command ${words[2]}"
        [[ -n ${options[$command]+set} ]] || return
    fi

    if [[ $valued == *" $prev "* ]]; then
        case $prev in
        --db | --pool | --feed-info | --key | --judge-key) _filedir ;;
        --from)
            COMPREPLY=($(compgen -W "feed" -- "$cur"))
            _filedir
            ;;
        *)
            local choices=${values["$command $prev"]-${values[$prev]-}}
            [[ -n $choices ]] && COMPREPLY=($(compgen -W "$choices" -- "$cur"))
            ;;
        esac
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[$command]} --help" -- "$cur"))
        return
    fi
    _filedir
}
complete -F _norvane_cli norvane-cli
