# The manual page's messages (its MESSAGES section), one a line, as the
# program prints them: the italic parts that vary in capitals (PATH, N),
# standard error's lines with their "entrosplit: " prefix.
# Usage: awk -f manual_messages.awk entrosplit.1
function unescape(s) {
    gsub(/\\-/, "-", s); gsub(/\\\(dq/, "\"", s); gsub(/\\\(rs/, "\\", s)
    gsub(/\\\(mu/, "×", s); gsub(/\\f[BIRP]/, "", s); gsub(/\\&/, "", s)
    return s
}
function tag_text(line,    macro, rest, args, n, i, c, quoted, open, word, text, italic) {
    if (line !~ /^\./) return unescape(line)
    macro = line; sub(/ .*/, "", macro)
    rest = substr(line, length(macro) + 2)
    n = 0; word = ""; quoted = 0; open = 0
    for (i = 1; i <= length(rest); i++) {
        c = substr(rest, i, 1)
        if (quoted) { if (c == "\"") quoted = 0; else word = word c; continue }
        if (c == "\"") { quoted = 1; open = 1; continue }
        if (c == " ") { if (open) { args[++n] = word; word = ""; open = 0 } continue }
        word = word c; open = 1
    }
    if (open) args[++n] = word
    for (i = 1; i <= n; i++) args[i] = unescape(args[i])
    if (macro == ".B" || macro == ".I") {
        text = args[1]
        for (i = 2; i <= n; i++) text = text " " args[i]
        return macro == ".I" ? toupper(text) : text
    }
    # The alternating macros: which of the arguments are italic.
    italic = (macro == ".IB" || macro == ".IR") ? 1 : (macro == ".BI" || macro == ".RI") ? 0 : -1
    text = ""
    for (i = 1; i <= n; i++) text = text ((italic >= 0 && (i % 2 == 1) == (italic == 1)) ? toupper(args[i]) : args[i])
    return text
}
/^\.SH / { section = substr($0, 5); next }
section != "MESSAGES" { next }
/^On standard output/ { prefix = "" }
/^On standard error/ { prefix = "entrosplit: " }
after_tp { print prefix tag_text($0); after_tp = 0; next }
/^\.TP/ { after_tp = 1 }
