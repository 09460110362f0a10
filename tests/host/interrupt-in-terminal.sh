#!/usr/bin/env bash
# Ctrl+C as a person types it: the host runs in a tmux pane and gets the key at a random point of
# its run, again and again. Every interrupted run must say its one line, exit 130 and leave neither
# OUTPUT nor its temporary file; a run the key reached too late must have written OUTPUT whole.
# usage: interrupt-in-terminal.sh WINE-RUN-SCRIPT PREFIX ARCH HOST.exe WORK-DIR [TRIES]
set -euo pipefail
run=$1 prefix=$2 arch=$3 host=$4 work=$5 tries=${6:-12}

if ! command -v tmux >/dev/null; then
  echo "tmux is missing: scripts/setup.sh installs it" >&2
  exit 1
fi

# Small frames: each sample costs the mux about the same, so many samples are on their way at any
# moment, and the file stays small.
width=160 height=90 frames=4000
clip=$work/clip.avi
# A tmux server of our own, whose socket goes with it (a short path: sockets have a length limit).
sockets=$(mktemp -d /tmp/qtz-tmux.XXXXXX)
socket=$sockets/server
cleanup() {
  tmux -S "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$work" "$sockets"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -frames:v "$frames" \
  -c:v rawvideo -pix_fmt bgr24 "$clip"

failures=0
interrupted=0
fail() {
  echo "try $try: $*" >&2
  sed 's/^/    | /' "$pane_text" >&2
  failures=$((failures + 1))
}

for try in $(seq "$tries"); do
  dir=$work/try-$try
  mkdir -p "$dir"
  pane_text=$work/pane-$try.txt
  output="Z:$dir/out.avi"
  cat >"$work/pane-$try.sh" <<EOF
#!/usr/bin/env bash
"$run" "$prefix" "$arch" "$host" "Z:$clip" "$output"
echo "EXIT=\$?" >"$work/status-$try"
EOF
  chmod +x "$work/pane-$try.sh"
  session=try-$try
  tmux -S "$socket" -f /dev/null new-session -d -x 200 -y 50 -s "$session" "$work/pane-$try.sh"
  tmux -S "$socket" set-option -t "$session" remain-on-exit on >/dev/null

  # The key goes in once the progress has reached a random frame (the first line says frame 0),
  # and then up to one progress interval (0.2 s) later.
  target=$((RANDOM % (frames * 3 / 5)))
  for _ in $(seq 1200); do
    shown=$(tmux -S "$socket" capture-pane -p -t "$session" | grep -o 'frame [0-9]* of' | tail -1 |
      tr -dc 0-9) || true
    [ -n "$shown" ] && [ "$shown" -ge "$target" ] && break
    [ -f "$work/status-$try" ] && break
    sleep 0.05
  done
  sleep "$(printf '0.%03d' $((RANDOM % 200)))"
  tmux -S "$socket" send-keys -t "$session" C-c

  for _ in $(seq 600); do
    [ -f "$work/status-$try" ] && break
    sleep 0.1
  done
  tmux -S "$socket" capture-pane -p -J -S - -t "$session" >"$pane_text"
  tmux -S "$socket" kill-session -t "$session" >/dev/null 2>&1 || true

  if [ ! -f "$work/status-$try" ]; then
    fail "no exit within 60 s of the Ctrl+C (or the shell died with the program)"
    continue
  fi
  status=$(cat "$work/status-$try")
  # What the program said besides its progress line and the shell's notice of the pane's end.
  said=$(grep -v -e '^frame [0-9]' -e '^$' -e '^Pane is dead' "$pane_text" || true)
  left=$(cd "$dir" && ls -A)
  if grep -q -e 'Unhandled' -e 'page fault' -e 'Backtrace' "$pane_text"; then
    fail "crashed ($status)"
  elif [ "$status" = EXIT=0 ] && [ "$left" = out.avi ] && grep -q 'zolt-sharpen: wrote' "$pane_text"; then
    # The key came after the last frame: a finished run keeps its output.
    echo "try $try: the key came after the end of the run (frame target $target); OUTPUT complete"
  elif [ "$status" != EXIT=130 ]; then
    fail "$status, expected EXIT=130"
  elif [ "$said" != "zolt-sharpen: interrupted; $output not written" ]; then
    fail "said '$said', expected the one line 'zolt-sharpen: interrupted; $output not written'"
  elif [ -n "$left" ]; then
    fail "left $left"
  else
    interrupted=$((interrupted + 1))
  fi
  rm -rf "$dir"
done

echo "$interrupted of $tries runs interrupted cleanly, $failures failed"
if [ "$failures" -ne 0 ]; then
  exit 1
fi
# A clip that ends before the keys arrive tests nothing.
if [ $((interrupted * 2)) -lt "$tries" ]; then
  echo "fewer than half of the runs were still going when the key came: make the clip longer" >&2
  exit 1
fi
