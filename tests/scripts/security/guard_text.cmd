@PROG@ '/SECURE=VekSecurityGuard(d,n){return(0);}' 'printf("%d\n", getcwd())'
