# The roff scdoc writes, without its empty paragraphs, which mandoc's lint warns of: a .P
# right after a heading (.TH, .SH, .SS) or another .P is dropped; one before the end of an
# indented block (.RE) moves after it, where it spaces the next item as it did; one before a
# section (.SH, .SS) or at the end is dropped. Every other line passes unchanged.
{
    if ($0 == ".P") {
        if (prev ~ /^\.(TH|SH|SS)( |$)/) next
        held = 1
        next
    }
    if (held && $0 ~ /^\.RE( |$)/) {
        print
        prev = $0
        next
    }
    if (held) {
        held = 0
        if ($0 !~ /^\.(SH|SS)( |$)/) print ".P"
    }
    print
    prev = $0
}
