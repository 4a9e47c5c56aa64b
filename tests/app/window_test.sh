#!/usr/bin/env bash
# The sample's window under a virtual X server: it opens, a click on a menu row is a tap, and
# the S key saves a screenshot; then it is ended by Escape, or by another client destroying the
# window (as `xdotool windowclose` does), which ends it as a close does.
# Usage: window_test.sh KXSAMPLE [escape|windowclose]
set -euo pipefail
kxsample="$1"
ending="${2:-escape}"
# In sanitizer builds: the display stack SDL loads (D-Bus, the X drivers, unloaded before the
# end) keeps allocations that are none of ours; the headless tests check our own for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
kxsample="$1"; work="$2"; ending="$3"
"$kxsample" --sandbox "$work/sandbox" --server http://127.0.0.1:9 >"$work/kxsample.log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
window="$(xdotool search --sync --onlyvisible --name "KX Sample" | head -n1)"
# The logo screen shows for 3.5 s (wall time in the window), then the menu.
sleep 5
# The "Local notification" row: (0, 0.49 x 1136, 640, 87), drawn at full size on this screen.
xdotool mousemove --window "$window" 320 600 click 1
sleep 1
xdotool key --window "$window" s
sleep 1
if [ "$ending" = windowclose ]; then
  # xdotool's own request after the destruction may fail on the window it has just destroyed.
  xdotool windowclose "$window" || true
else
  # Escape ends the application as closing the window does (no window manager runs here to
  # ask). The application may close its window on the key press, before xdotool sends the
  # release, which then fails: whether it ended well is for wait and the checks below to say.
  xdotool key --window "$window" Escape || true
fi
for _ in $(seq 1 50); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
if kill -0 $app 2>/dev/null; then echo "still running 5 s after $ending" >&2; exit 1; fi
wait $app
SESSION
chmod +x "$work/session.sh"

log="$work/kxsample.log"
fail() { echo "window test: $1"; cat "$log" 2>/dev/null; exit 1; }
xvfb-run -a -s "-screen 0 1024x1400x24" "$work/session.sh" "$kxsample" "$work" "$ending" ||
  fail "the window session failed"
! grep -q "X Error" "$log" || fail "an X error"
grep -q "\[kxsample\] window" "$log" || fail "no window opened"
grep -q "\[SampleMenu\] Local notification" "$log" || fail "the click on the row did not reach the menu"
grep -q "A local notification comes in 5 seconds" "$log" || fail "no confirmation alert"
shot="$(sed -n 's/.*screenshot saved to \(.*\.png\)$/\1/p' "$log" | head -n1)"
[ -n "$shot" ] && [ -s "$shot" ] || fail "no screenshot saved"
# Closing the window ended the application with its defaults written.
ls "$work/sandbox/Library/Preferences/"*.plist >/dev/null 2>&1 || fail "no user defaults written at the end"
echo "window test ($ending): passed ($shot)"
