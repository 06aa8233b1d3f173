$set $a = x$a
