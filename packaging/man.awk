# Turns the manual page's source (docs/man/plrai.1.md) into roff:
#
#   awk -v version=0.0.6 -v date=2027-01-03 -f packaging/man.awk docs/man/plrai.1.md
#
# It reads only what that source uses: "##" sections and "###" subsections, paragraphs, items
# "- `term`: text" (each on one line), lines indented by four spaces as examples, `code` (bold)
# and *a word* (italic). Everything before the first section is a note to the page's editors.

# Roff's escape character and the hyphens of names and options, which must stay minus signs so
# that what is copied from the page runs.
function escape(s) {
  gsub(/\\/, "\\e", s)
  return s
}
function inline(s, out, code) {
  s = escape(s)
  out = ""
  while (match(s, /`[^`]*`/)) {
    code = substr(s, RSTART + 1, RLENGTH - 2)
    gsub(/-/, "\\-", code)
    out = out substr(s, 1, RSTART - 1) "\\fB" code "\\fR"
    s = substr(s, RSTART + RLENGTH)
  }
  s = out s
  while (match(s, /\*[^*]+\*/)) {
    s = substr(s, 1, RSTART - 1) "\\fI" substr(s, RSTART + 1, RLENGTH - 2) "\\fR" \
        substr(s, RSTART + RLENGTH)
  }
  return s
}
# A text line that starts with a dot or an apostrophe would be read as a request.
function text(s) {
  if (s ~ /^[.']/) s = "\\&" s
  print s
}
function end_example() {
  if (example) print ".fi\n.RE"
  example = 0
}
BEGIN {
  printf ".TH PLRAI 1 \"%s\" \"plrai %s\" \"User Commands\"\n", date, version
}
/^## / {
  end_example()
  section = substr($0, 4)
  print ".SH " section
  paragraph = 0
  next
}
section == "" { next }
/^### / {
  end_example()
  print ".SS " inline(substr($0, 5))
  paragraph = 0
  next
}
/^$/ {
  end_example()
  paragraph = 1
  next
}
/^    / {
  if (!example) print ".PP\n.RS 4\n.nf"
  example = 1
  line = escape(substr($0, 5))
  gsub(/-/, "\\-", line)
  text(line)
  next
}
/^- / && match($0, /[`)*]: /) {
  colon = RSTART
  print ".TP"
  text(inline(substr($0, 3, colon - 2)))
  text(inline(substr($0, colon + 3)))
  paragraph = 0
  next
}
{
  if (paragraph) print ".PP"
  paragraph = 0
  line = inline($0)
  # whatis and apropos read the name and summary apart at the dash.
  if (section == "NAME") sub(/ - /, " \\- ", line)
  text(line)
}
END { end_example() }
