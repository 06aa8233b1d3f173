$set $set =
$set $a0 = x
$set $a1 = $a0;$a0;$set
$set $a2 = $a1;$a1;$set
$a2
