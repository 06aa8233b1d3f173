a
# comment
b c # trailing
x///y

last