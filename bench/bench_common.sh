# Shell pieces the benchmark scripts share; sourced, never run. The caller sets `work` (its scratch folder) and, for
# the trees, `files` and `big_mb`.

# A private HOME below $work, so nothing of the user's is touched.
use_private_home() {
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
    export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# $files files of 4 KB, 500 to a folder.
make_small() {
    local root=$1 i
    for ((i = 0; i < files; i++)); do
        ((i % 500 == 0)) && mkdir -p "$root/d$((i / 500))"
        head -c 4096 /dev/urandom >"$root/d$((i / 500))/f$i.dat"
    done
}

# One file of $big_mb MB.
make_big() {
    mkdir -p "$1"
    head -c "${big_mb}M" /dev/urandom >"$1/big.bin"
}

# The seconds a command takes; its output goes to $work/last.out.
seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/last.out"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# The disk has written everything and the writeback has calmed down.
settle() {
    sync
    sleep 1
}
