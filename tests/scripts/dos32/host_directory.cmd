@PROG@ ../host/fixtures </dev/null | sed "s|$(cd ../host/fixtures && pwd -P)|HOST-FIXTURES|"
