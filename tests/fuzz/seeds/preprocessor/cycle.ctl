$set $a = $b;$set
$set $b = $a;$set
$a
