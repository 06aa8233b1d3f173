line $undefined
